#pragma once

#include <cstdint>

namespace portavo {

/// Large files that come over the network are written out as they come, not only at the sync that
/// ends the migration: otherwise their data would sit in memory with the disk idle, and that sync
/// would then wait for all of it. Each time a file's received bytes pass a multiple of
/// bytesBetweenWritebacks, the writing of that one file's cached data is started. Unlike a sync of
/// the whole file system, this commits no journal and flushes no disk cache. It makes nothing
/// durable: the copy is on the disk only after the one sync of the destination's file system that
/// the migration makes before it records the copy as done. Smaller files are left to that sync.
constexpr std::uint64_t bytesBetweenWritebacks = std::uint64_t{8} << 20;

/// `file`, open for writing, went from `before` to `after` bytes received. Writers of one file on
/// several threads take both from one atomic addition, so that each multiple is passed once. It
/// only starts the writing (it may wait for room in the disk's queue, not for the data). Its result
/// is not looked at: a write that fails is reported by that last sync.
void startWritebackIfDue(int file, std::uint64_t before, std::uint64_t after);

} // namespace portavo
