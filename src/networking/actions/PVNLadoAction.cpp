#include "networking/actions/PVNLadoAction.h"

#include <cerrno>

namespace portavo {
namespace {

std::string reported(const std::string& path) {
    return "./" + path;
}

int numberOf(const Error& error) {
    return error.domain() == posixErrorDomain ? static_cast<int>(error.code()) : EIO;
}

} // namespace

void PVNLadoAction::fileFinished(const std::string& path, const files::Status& status,
                                 std::uint64_t size) {
    if (m_delegate)
        m_delegate->ladoCopierCopyFileFinished(*this, reported(path), status.type,
                                               static_cast<std::int64_t>(size), 0);
}

void PVNLadoAction::fileProgress(const std::string& path, std::uint64_t bytes) {
    if (m_delegate)
        m_delegate->ladoCopierCopyFileUpdate(*this, reported(path),
                                             static_cast<std::int64_t>(bytes));
}

void PVNLadoAction::fileFailed(const std::string& path, const Error& error) {
    if (m_delegate)
        (void)m_delegate->ladoCopierEncounteredFileError(*this, reported(path), numberOf(error));
}

void PVNLadoAction::fatalError(const Error& error) {
    if (m_delegate)
        m_delegate->ladoCopierEncounteredFatalError(*this, error.description());
}

} // namespace portavo
