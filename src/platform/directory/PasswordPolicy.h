#pragma once

#include <string>
#include <string_view>
#include <vector>

/// The rules that the password of a new local account must meet. Thread-safe.
namespace portavo::passwordPolicy {

struct Item {
    /// A sentence for the person, saying what the rule asks.
    std::string description;
    bool satisfied = false;
};

/// Every rule, each with whether the password meets it.
std::vector<Item> evaluateForNewLocalUser(std::string_view shortName, std::string_view password);
bool allSatisfied(const std::vector<Item>& items);

} // namespace portavo::passwordPolicy
