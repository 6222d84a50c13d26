#pragma once

#include "platform/files/Path.h"

namespace portavo {

/// Whether the disk that holds `root` still answers, which the kernel's caches would hide for a
/// long time: reads one byte of the first non-empty file from the medium itself. A tree without
/// such a file counts as gone. Every failure is logged. Thread-safe.
bool diskAnswersBelow(const Path& root);

} // namespace portavo
