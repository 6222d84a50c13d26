#pragma once

#include <cstdint>

namespace portavo {

/// Has the disk write a large file's data while more of it comes: left in memory, all of it would
/// wait for the sync that ends the migration, with the disk idle during the copy. Each step starts
/// the writeback of the one file, and so neither commits the file system's journal nor flushes the
/// disk's cache, as a sync of the whole file system would each time. Small files never reach a
/// step and are left to the sync that ends the migration.
constexpr std::uint64_t bytesBetweenWritebacks = std::uint64_t{8} << 20;

/// `file` went from `before` to `after` bytes received. Any thread may tell, without waiting for
/// the disk; what fails here fails again in that last sync, which tells.
void startWritebackOf(int file, std::uint64_t before, std::uint64_t after);

} // namespace portavo
