#include "networking/actions/PVNQarAction.h"

namespace portavo {

std::optional<files::Owner> PVNQarAction::translatedOwner(files::Owner owner, unsigned mode) {
    if (!m_delegate)
        return std::nullopt;
    m_delegate->translateOwnerOfItem(owner, mode);
    return owner;
}

void PVNQarAction::fileFinished(const std::string& path, const files::Status& status,
                                std::uint64_t size) {
    if (m_delegate)
        m_delegate->qarFileFinished(*this, Path(path), status, size);
}

} // namespace portavo
