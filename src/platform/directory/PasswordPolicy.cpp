/*
 * Checks a new password against each rule and returns all of the results, met or not, so that a
 * caller can show them together; allSatisfied reduces them to one answer.
 */
#include "platform/directory/PasswordPolicy.h"

#include "platform/base/text/Text.h"

#include <algorithm>

namespace portavo::passwordPolicy {
namespace {

constexpr std::size_t shortestPassword = 4;

/// Characters, not bytes, where the text is UTF-8.
std::size_t characterCount(std::string_view text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "né1" has four bytes
    // but three characters, so it is too short.
    return static_cast<std::size_t>(std::ranges::count_if(
        text, [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

} // namespace

std::vector<Item> evaluateForNewLocalUser(std::string_view shortName, std::string_view password) {
    return {
        {"Use at least 4 characters.", characterCount(password) >= shortestPassword},
        {"Don’t use the account name as the password.",
         shortName.empty() || !text::equalsIgnoringCase(password, shortName)},
    };
}

bool allSatisfied(const std::vector<Item>& items) {
    return std::ranges::all_of(items, [](const Item& item) { return item.satisfied; });
}

} // namespace portavo::passwordPolicy
