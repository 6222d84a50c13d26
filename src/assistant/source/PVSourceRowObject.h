#pragma once

#include "platform/base/values/Value.h"

#include <memory>
#include <variant>
#include <vector>

namespace portavo {

class PVSystem_Client;

/// What a row of the source chooser stands for: a system, or one dated backup of a backup source
/// (a dictionary of the backup list's keys). Rows are told apart by identity, never by equality.
using PVSourceRowObject =
    std::variant<std::shared_ptr<PVSystem_Client>, std::shared_ptr<const Dictionary>>;

/// The row's system; null for a dated backup.
std::shared_ptr<PVSystem_Client> systemOf(const PVSourceRowObject& row);
/// The row's dated backup; null for a system.
const Dictionary* datedBackupOf(const PVSourceRowObject& row);
/// The systems as rows.
std::vector<PVSourceRowObject> rowsOf(std::vector<std::shared_ptr<PVSystem_Client>> systems);
/// The very same object.
bool isSameObject(const PVSourceRowObject& left, const PVSourceRowObject& right);

} // namespace portavo
