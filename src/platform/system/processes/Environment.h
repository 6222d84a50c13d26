#pragma once

#include <map>
#include <optional>
#include <string>

/// The process's environment variables. Changing the real environment races with every other
/// thread, so changes are kept in a locked table that readers and child processes see on top of it.
namespace portavo::environment {

using Variables = std::map<std::string, std::string>;

std::optional<std::string> get(const std::string& name);
/// None removes the variable.
void set(const std::string& name, std::optional<std::string> value);
Variables all();

} // namespace portavo::environment
