#pragma once

#include "platform/base/Result.h"
#include "platform/files/Path.h"

/// gzip-compressed cpio archives ("newc") of a file or a folder, as any cpio reader unpacks them.
///
/// A folder's archive holds "." for the folder and "./name" for what lies below it; a file's holds
/// the file under its name. cpio keeps no extended attributes, and so none of the access-control
/// lists, file flags and deny entries that live in them: each item that has some is followed by a
/// member of the same name below ".portavo-attributes/", a property list from each attribute's
/// name to its bytes. Other readers unpack those as plain files. Hard links are stored as separate
/// files, and devices, pipes and sockets are left out.
namespace portavo::files::cpio {

/// Where an item's attributes are kept in the archive.
inline constexpr char attributesFolder[] = ".portavo-attributes";

/// Writes the archive of `source` to `archive`, made anew with that mode. A failure may leave a
/// partial archive behind; a source that holds an item named like the attributes' folder cannot
/// be archived.
Result<void> write(const Path& source, const Path& archive, unsigned mode = 0400);

/// Unpacks into `destination`, which is made if it is missing, with owners, modes, times and
/// attributes. A member that would leave the destination, pass through a link or replace a folder
/// fails the whole unpacking; what was unpacked before it stays.
Result<void> extract(const Path& archive, const Path& destination);

} // namespace portavo::files::cpio
