#pragma once

#include "platform/base/values/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace portavo {

class PVCustomizeTree_Client;
class PVFDEManagementViewController;
class PVUser_Client;

/// The disk-encryption step, the last of the customize view's accept sequence before the
/// submission: where this computer's disk is encrypted or has administrators with a secure
/// token, the disk-encryption sheet collects a password that lets the migrated accounts unlock
/// the disk. The view owns it, with its sheet. Main queue.
class PVDiskEncryptionStep {
public:
    /// The answers of the embedding side's conversion: turn encryption on, an administrator of
    /// this computer and its password, and the cloud account.
    using ConversionCompletion =
        std::function<void(bool convert, std::optional<std::string> userName,
                           std::optional<std::string> password, std::optional<Dictionary> bag)>;
    using ConvertHandler = std::function<void(const std::shared_ptr<PVUser_Client>& user,
                                              ConversionCompletion completion)>;

    struct Submission {
        /// The view's submitRequest, then its completionHandler.
        std::function<void()> submit;
        /// The view's submitRequestWithCryptwellConversion, then its completionHandler.
        ConversionCompletion submitWithConversion;
    };

    PVDiskEncryptionStep();
    ~PVDiskEncryptionStep();
    PVDiskEncryptionStep(const PVDiskEncryptionStep&) = delete;
    PVDiskEncryptionStep& operator=(const PVDiskEncryptionStep&) = delete;

    /// Set by the embedding side, both or neither; nothing in Portavo sets them.
    bool targetCanBecomeFDE = false;
    ConvertHandler fdeConvertHandler;

    /// Ends in exactly one of: a submission, the sheet (whose Continue submits and whose
    /// Cancel ends the sequence), or the conversion offer.
    void showCryptwellManagementIfNeeded(const std::shared_ptr<PVCustomizeTree_Client>& tree,
                                         bool simpleMode, QWidget* window,
                                         const Submission& submission);

    PVFDEManagementViewController& fdeManagementViewController() const { return *m_sheet; }

private:
    void showSheet(std::vector<std::shared_ptr<PVUser_Client>> users, bool tokenOnly,
                   bool simpleMode, QWidget* window, std::function<void()> submit);

    std::unique_ptr<PVFDEManagementViewController> m_sheet;
};

} // namespace portavo
