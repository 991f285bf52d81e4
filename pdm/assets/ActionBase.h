// An action: one step run on an asset after its download (the only kind is
// "extract"). An asset runs its actions in ascending sequence-number order
// through AssetBase::runNextAction and owns them; ActionFactory makes them
// from their XML element:
//
//   <action>
//     <name>extract</name>            required; the kind, compared exactly
//     <type>...</type>                read and not used
//     <sequence_no>1</sequence_no>    required; decimal, not 0
//     <action_data>                   optional
//       <data><key>k</key><value>v</value></data> ...
//     </action_data>
//   </action>
//
// Thread safety: one thread at a time (the package download's manager
// thread).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tarvo {
namespace PackageDownloadManager {

class AssetBase;

// Results of actions, of CompressedAssetBase::extract and of
// AssetBase::runNextAction.
enum AssetStepResult : uint32_t {
    ASSET_STEP_DONE = 0,
    ASSET_STEP_CALL_AGAIN = 1,  // stop now; the same step runs at the next call
    ASSET_STEP_FAILED = 2,
};

// Type codes of actions (ActionBase::getType).
enum ActionTypeCode : int32_t {
    ACTION_TYPE_EXTRACT = 1,
};

class ActionBase {
public:
    ActionBase(const ActionBase&) = delete;
    ActionBase& operator=(const ActionBase&) = delete;

    // Reads the action element given as XML text: its sequence number and its
    // data pairs. False, with a log line, for text that is not XML or a
    // sequence number that is missing, 0 or out of range.
    virtual bool initFromXML(const std::string& xml);
    // Runs the action on the asset that owns it: ASSET_STEP_DONE,
    // ASSET_STEP_CALL_AGAIN or ASSET_STEP_FAILED.
    virtual uint32_t execute(AssetBase* asset) = 0;
    // The code reported after the action ran; 0 unless the action sets one.
    virtual int32_t getErrorCode();
    // The sequence number under which the asset files the action; never 0
    // once initFromXML succeeded.
    virtual uint32_t getSequenceNumber();
    virtual ~ActionBase();

    // The action's kind (ActionTypeCode).
    int32_t getType() const { return typeCode; }

protected:
    explicit ActionBase(int32_t typeCode_) : typeCode(typeCode_) {}

    uint32_t sequenceNumber = 0;
    // The (key, value) pairs of action_data in key order; equal keys all
    // kept, in document order among themselves.
    std::multimap<std::string, std::string> data;
    int32_t errorCode = 0;
    int32_t typeCode;
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
