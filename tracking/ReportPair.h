#pragma once
// One key=value pair of a parsed report. A report is a singly linked list of
// pairs in arrival order, owned by the parser and valid only while it is
// delivered.

#include <cstddef>
#include <cstring>

class CReportPair {
public:
    // Trimmed copies of both texts (null counts as empty); pNext is not owned.
    CReportPair(const char* pszKey, const char* pszValue, CReportPair* pNext);
    virtual ~CReportPair();
    CReportPair(const CReportPair&) = delete;
    CReportPair& operator=(const CReportPair&) = delete;

    // Gives the pair new texts: trimmed copies of nKeyLen characters at pKey
    // and nValueLen at pValue, neither of which may point into this pair. The
    // storage is reused while it is large enough, so a pair kept for reuse
    // allocates nothing in steady state.
    void Assign(const char* pKey, size_t nKeyLen, const char* pValue, size_t nValueLen);
    // Makes room for a key and a value of nChars characters each; the texts stay.
    void Reserve(size_t nChars);
    // Like Assign, but the pair points into the caller's buffer instead of
    // copying: each text is trimmed and ended by a NUL written at its end
    // (pKey[nKeyLen] and pValue[nValueLen] after trimming, bytes the caller
    // has done with). Valid only while that buffer is; OwnTexts copies them.
    void Borrow(char* pKey, size_t nKeyLen, char* pValue, size_t nValueLen);
    // Copies borrowed texts into the pair's own storage; owned ones stay.
    void OwnTexts();
    bool IsBorrowed() const { return m_bBorrowed; }

    char* m_pszKey = nullptr;    // never null once constructed
    char* m_pszValue = nullptr;  // never null once constructed
    CReportPair* m_pNext = nullptr;

private:
    static bool IsTrimmed(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    // Narrows [p, p + n) to its text without surrounding blanks.
    static void Trim(const char*& p, size_t& n)
    {
        while (n > 0 && IsTrimmed(*p)) {
            ++p;
            --n;
        }
        while (n > 0 && IsTrimmed(p[n - 1]))
            --n;
    }
    // memcpy without a library call for the few bytes a key or value has.
    static void Copy(char* pTo, const char* pFrom, size_t n)
    {
        if (n >= 8 && n <= 16) {
            std::memcpy(pTo, pFrom, 8);
            std::memcpy(pTo + n - 8, pFrom + n - 8, 8);
        } else if (n >= 4 && n < 8) {
            std::memcpy(pTo, pFrom, 4);
            std::memcpy(pTo + n - 4, pFrom + n - 4, 4);
        } else if (n < 4) {
            for (size_t i = 0; i < n; ++i)
                pTo[i] = pFrom[i];
        } else {
            std::memcpy(pTo, pFrom, n);
        }
    }
    void Grow(size_t nNeeded);

    // Key and value side by side, each NUL-terminated.
    char* m_pText = nullptr;
    size_t m_nCapacity = 0;
    bool m_bBorrowed = false;
};

inline void CReportPair::Assign(const char* pKey, size_t nKeyLen, const char* pValue, size_t nValueLen)
{
    Trim(pKey, nKeyLen);
    Trim(pValue, nValueLen);
    const size_t nNeeded = nKeyLen + nValueLen + 2;
    if (nNeeded > m_nCapacity)
        Grow(nNeeded);
    Copy(m_pText, pKey, nKeyLen);
    m_pText[nKeyLen] = '\0';
    Copy(m_pText + nKeyLen + 1, pValue, nValueLen);
    m_pText[nKeyLen + 1 + nValueLen] = '\0';
    m_pszKey = m_pText;
    m_pszValue = m_pText + nKeyLen + 1;
    m_bBorrowed = false;
}

inline void CReportPair::Borrow(char* pKey, size_t nKeyLen, char* pValue, size_t nValueLen)
{
    const char* pK = pKey;
    const char* pV = pValue;
    Trim(pK, nKeyLen);
    Trim(pV, nValueLen);
    m_pszKey = const_cast<char*>(pK);
    m_pszValue = const_cast<char*>(pV);
    m_pszKey[nKeyLen] = '\0';
    m_pszValue[nValueLen] = '\0';
    m_bBorrowed = true;
}

inline void CReportPair::OwnTexts()
{
    if (m_bBorrowed)
        Assign(m_pszKey, std::strlen(m_pszKey), m_pszValue, std::strlen(m_pszValue));
}
