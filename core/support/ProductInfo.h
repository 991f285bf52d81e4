// ProductInfo: the product information of the bundle (which product it
// installs and where its services are), read once from the bundle's
// product-information XML.
//
// Thread safety: one thread at a time; read-only use after initialize() is
// safe from several threads.
#ifndef JRX_CORE_SUPPORT_PRODUCTINFO_H
#define JRX_CORE_SUPPORT_PRODUCTINFO_H

#include <string>

namespace quil {
class Logger;
}

class ProductInfo {
public:
    // The built-in package-service endpoint, used when the file names none.
    static const char* const kDefaultPackageServiceUrl;

    ProductInfo();
    virtual ~ProductInfo();
    ProductInfo(const ProductInfo& other);
    ProductInfo& operator=(const ProductInfo& other);

    // Parses `source` as a file path (`fromFile` true) or as XML text, then
    // reads the fields. False only when the document cannot be parsed (the
    // fields then keep their previous values); missing fields never fail.
    bool initialize(const std::string& source, bool fromFile);

    const std::string& getPrvUrl() const { return prvurl; }
    const std::string& getPackageServiceUrl() const { return packageserviceurl; }
    const std::string& getSAPCode() const { return SAPCode; }
    const std::string& getLocale() const { return locale; }
    const std::string& getProductName() const { return product_name; }
    const std::string& getProductVersion() const { return productVersion; }
    const std::string& getAppletID() const { return appletID; }
    const std::string& getAppletVersion() const { return appletVersion; }
    const std::string& getActionList() const { return actionList; }
    // True when the file named a SAP code.
    bool isCustomized() const { return customized; }

private:
    bool customized;
    std::string prvurl;
    std::string packageserviceurl;
    std::string SAPCode;
    std::string locale;
    std::string product_name;
    std::string productVersion;
    std::string appletID;
    std::string appletVersion;
    std::string actionList;
    quil::Logger* logger;
};

#endif
