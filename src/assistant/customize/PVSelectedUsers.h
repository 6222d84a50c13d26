#pragma once

#include <memory>
#include <vector>

namespace portavo {

class PVCustomizeTree_Client;
class PVUser_Client;

/// The users that the accept sequence's steps look at, from the tree's user rows.
namespace PVSelectedUsers {

using Users = std::vector<std::shared_ptr<PVUser_Client>>;

/// The users of the user rows below the tree's appropriateUserNode() whose selection is not
/// off, in the rows' order.
Users of(const PVCustomizeTree_Client& tree);
/// An account whose home lies under "/dev/" shares files only, and has no password to type.
bool hasHomeUnderDev(const PVUser_Client& user);
/// An administrator already, or one to be made one.
bool isOrWillBeAdmin(const PVUser_Client& user);

} // namespace PVSelectedUsers
} // namespace portavo
