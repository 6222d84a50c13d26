/*
 * Passes the two stored paths to the cpio functions and reduces each result to success or failure.
 */
#include "copy/PVArchiver.h"

#include "platform/files/CpioArchive.h"

namespace portavo {

bool PVArchiver::archive() const {
    return files::cpio::write(m_sourcePath, m_destinationPath, 0400).has_value();
}

bool PVArchiver::unarchive() const {
    return files::cpio::extract(m_sourcePath, m_destinationPath).has_value();
}

} // namespace portavo
