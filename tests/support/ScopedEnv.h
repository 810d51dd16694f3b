#pragma once
// An environment variable set (or, with nullopt, unset) until the end of the
// scope, then given back its old value.
#include <cstdlib>
#include <optional>
#include <string>

class CScopedEnv {
public:
    CScopedEnv(const char* pszName, std::optional<std::string> value) : m_pszName(pszName)
    {
        if (const char* psz = std::getenv(pszName))
            m_old = psz;
        Set(value);
    }
    ~CScopedEnv() { Set(m_old); }
    CScopedEnv(const CScopedEnv&) = delete;
    CScopedEnv& operator=(const CScopedEnv&) = delete;

private:
    void Set(const std::optional<std::string>& value)
    {
        if (value)
            setenv(m_pszName, value->c_str(), 1);
        else
            unsetenv(m_pszName);
    }
    const char* m_pszName;
    std::optional<std::string> m_old;
};
