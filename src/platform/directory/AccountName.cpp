/*
 * Turns free text into a candidate account name, checks names against the syntax rules, and looks
 * names up among the users and groups of the default directory node. The steps are separate:
 * generate may return a name that is empty, all digits or already in use, so its result still has
 * to go through isValid and isTaken.
 */
#include "platform/directory/AccountName.h"

#include "platform/directory/Node.h"
#include "platform/directory/Schema.h"

#include <fmt/format.h>

#include <algorithm>

namespace portavo::accountName {
namespace {

/// Long enough for any name a person types, short enough for a file name with a suffix.
constexpr std::size_t longestName = 244;

bool isLowerLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool isAllowed(char c) {
    return isLowerLetterOrDigit(c) || c == '_' || c == '-' || c == '.';
}

} // namespace

bool isTaken(const std::string& name) {
    auto node = directory::Node::openDefault();
    if (!node)
        return false;
    // Users and groups share one set of names here, so a group called "staff" makes "staff" taken
    // for an account too.
    return (*node)->record(directory::type::users, name).has_value() ||
           (*node)->record(directory::type::groups, name).has_value();
}

std::string generate(std::string_view text) {
    std::string name;
    for (const char c : text) {
        // Hyphens and periods are dropped although isAllowed accepts them: "Anna-Lena 2" becomes
        // "annalena2".
        if (c >= 'A' && c <= 'Z')
            name.push_back(static_cast<char>(c - 'A' + 'a'));
        else if (isLowerLetterOrDigit(c) || c == '_')
            name.push_back(c);
    }
    // Each character kept is one ASCII byte, so the cut cannot split a character.
    if (name.size() > longestName)
        name.resize(longestName);
    return name;
}

std::optional<std::string> errorDescription(std::string_view name) {
    if (name.empty())
        return "An account name can’t be empty.";
    if (name.size() > longestName)
        return fmt::format("An account name can have at most {} characters.", longestName);
    if (name.front() == '-' || name.front() == '.')
        return "An account name can’t start with a hyphen or a period.";
    if (!std::ranges::all_of(name, isAllowed))
        return "An account name can only have lower-case letters, numbers, hyphens, periods and "
               "underscores.";
    return std::nullopt;
}

bool isValid(std::string_view name) {
    if (errorDescription(name))
        return false;
    // A name of digits alone would read as a user id.
    return !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace portavo::accountName
