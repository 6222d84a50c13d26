/*
 * Closes the descriptor held, if any, before taking over the new one.
 */
#include "platform/files/FileDescriptor.h"

#include <unistd.h>

namespace portavo {

void FileDescriptor::reset(int descriptor) {
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = descriptor;
}

} // namespace portavo
