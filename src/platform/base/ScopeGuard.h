#pragma once

#include <utility>

namespace portavo {

/// Calls a function when the scope is left, however that happens.
template <typename Function>
class [[nodiscard]] ScopeGuard {
public:
    explicit ScopeGuard(Function function) : m_function(std::move(function)) {}
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ~ScopeGuard() {
        if (m_armed)
            m_function();
    }

    void dismiss() { m_armed = false; }

private:
    Function m_function;
    bool m_armed = true;
};

} // namespace portavo
