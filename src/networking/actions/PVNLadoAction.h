#pragma once

#include "networking/actions/PVNCopyAction.h"

#include <cstdint>

namespace portavo {

class PVNLadoAction;

/// Hears a copy of the older form. Names are relative to the destination with "./" in front.
/// Called one at a time while the send runs, on its thread or on one that writes small files.
class PVNLadoCallbacksDelegate {
public:
    virtual ~PVNLadoCallbacksDelegate() = default;
    virtual void ladoCopierCopyFileUpdate(PVNLadoAction& action, const std::string& filePath,
                                          std::int64_t totalSizeCopied) = 0;
    virtual void ladoCopierCopyFileFinished(PVNLadoAction& action, const std::string& filePath,
                                            files::Type type, std::int64_t totalSize,
                                            int result) = 0;
    virtual void ladoCopierEncounteredFatalError(PVNLadoAction& action,
                                                 const std::string& message) = 0;
    virtual void ladoCopierEncounteredFatalFileError(PVNLadoAction& action, const std::string& path,
                                                     int error) = 0;
    virtual int ladoCopierEncounteredFileError(PVNLadoAction& action, const std::string& path,
                                               int error) = 0;
};

/// The copy of the versions before the archive form. Items keep the source's ids, which the
/// caller translates afterwards.
class PVNLadoAction final : public PVNCopyAction {
public:
    using PVNCopyAction::PVNCopyAction;

    PVNActionID actionID() const override { return PVNActionID::Lado; }
    /// Held for the send only; it must outlive it.
    void setLadoCallbacksDelegate(PVNLadoCallbacksDelegate* delegate) { m_delegate = delegate; }

protected:
    std::string_view errorDomain() const override { return "PVNLadoActionErrorDomain"; }
    std::optional<files::Owner> translatedOwner(files::Owner /*owner*/,
                                                unsigned /*mode*/) override {
        return std::nullopt;
    }
    void fileFinished(const std::string& path, const files::Status& status,
                      std::uint64_t size) override;
    void fileProgress(const std::string& path, std::uint64_t bytes) override;
    void fileFailed(const std::string& path, const Error& error) override;
    void fatalError(const Error& error) override;

private:
    PVNLadoCallbacksDelegate* m_delegate = nullptr;
};

} // namespace portavo
