/*
 * A new state becomes current; destroying it while current restores its predecessor.
 */
#include "MediaAppState.h"

CMediaAppState::CMediaAppState() : m_pPrevious(s_pCurrent)
{
    s_pCurrent = this;
}

CMediaAppState::~CMediaAppState()
{
    if (s_pCurrent == this)
        s_pCurrent = m_pPrevious;
}
