/*
 * Reads the bundle's product-information XML into ProductInfo's string fields. initialize parses
 * either a file or a text, then queries each field under //product_info. A SAP code selects the
 * customized branch, which reads the product version and action list; without one, the applet
 * branch reads the applet ID and version instead. The package-service URL falls back to a setting
 * whose default is the built-in endpoint. Copies take the field values, but each object creates
 * and deletes a logger of its own.
 */
#include "core/support/ProductInfo.h"

#include "platform/Settings.h"
#include "util/Logger.h"
#include "util/XMLParser.h"

const char* const ProductInfo::kDefaultPackageServiceUrl =
    "https://packages.skyloom.invalid/tarvo-ffc-external/core/v1/applications";

namespace {

// The service host is a setting; the built-in value is its default.
const char* const kPackageServiceUrlKey = "productinfo.packageserviceurl";

// Every object calls this once and deletes the result in its destructor.
quil::Logger* newLogger() {
    return new quil::Logger("JRX", "", "Download", "JRX", "ProductInfo");
}

}  // namespace

ProductInfo::ProductInfo() : customized(false), logger(newLogger()) {}

ProductInfo::~ProductInfo() {
    delete logger;
}

// The logger is created anew and not copied, so each destructor deletes only the logger it made.
ProductInfo::ProductInfo(const ProductInfo& other)
    : customized(other.customized),
      prvurl(other.prvurl),
      packageserviceurl(other.packageserviceurl),
      SAPCode(other.SAPCode),
      locale(other.locale),
      product_name(other.product_name),
      productVersion(other.productVersion),
      appletID(other.appletID),
      appletVersion(other.appletVersion),
      actionList(other.actionList),
      logger(newLogger()) {}

// Assignment copies the fields only; each object keeps its own logger, so no logger is deleted
// twice.
ProductInfo& ProductInfo::operator=(const ProductInfo& other) {
    if (this != &other) {
        customized = other.customized;
        prvurl = other.prvurl;
        packageserviceurl = other.packageserviceurl;
        SAPCode = other.SAPCode;
        locale = other.locale;
        product_name = other.product_name;
        productVersion = other.productVersion;
        appletID = other.appletID;
        appletVersion = other.appletVersion;
        actionList = other.actionList;
    }
    return *this;
}

bool ProductInfo::initialize(const std::string& source, bool fromFile) {
    XMLParser xml;
    const bool parsed = fromFile ? xml.initWithXMLPath(source) : xml.initWithXMLString(source);
    // Returns before any field is touched, so a failed parse leaves the earlier values in place.
    if (!parsed) {
        logger->fatal(nullptr, "Could not initialize the product information file");
        return false;
    }
    std::string value;
    // An element that is present but empty counts as missing and gets the fallback as well.
    if (!xml.stringValueForXQuery("//product_info/packageserviceurl", value) || value.empty()) {
        logger->warn(nullptr, "Package service url not specified in the product information file");
        packageserviceurl = platform::Settings::instance().getString(kPackageServiceUrlKey, kDefaultPackageServiceUrl);
    } else {
        packageserviceurl = value;
    }
    if (!xml.stringValueForXQuery("//product_info/prvurl", prvurl)) {
        logger->warn(nullptr, "Application manifest Url not specified in the product information file");
    }
    // The two branches are exclusive: the other branch's fields are not read and keep what they
    // held, for example "" on a new object when the text names a SAP code together with an
    // appletID.
    if (xml.stringValueForXQuery("//product_info/SAPCode", SAPCode)) {
        customized = true;
        if (!xml.stringValueForXQuery("//product_info/productVersion", productVersion)) {
            logger->info("Product version not specified in the product information file");
        }
        if (!xml.stringValueForXQuery("//product_info/actionList", actionList)) {
            logger->info("actionListId not specified in the product information file");
        }
    } else {
        // Reset explicitly so that a second initialize without a SAP code clears an earlier true.
        customized = false;
        logger->info("Product Sap Code not specified in the product information file");
        if (!xml.stringValueForXQuery("//product_info/appletVersion", appletVersion)) {
            logger->info("Applet Version not specified in the product information file");
        }
        if (!xml.stringValueForXQuery("//product_info/appletID", appletID)) {
            logger->info("Applet ID not specified in the product information file");
        }
    }
    if (!xml.stringValueForXQuery("//product_info/locale", locale)) {
        logger->info("Product locale not specified in the product information file");
    }
    if (!xml.stringValueForXQuery("//product_info/product_name", product_name)) {
        logger->info("Product name not specified in the product information file");
    }
    return true;
}
