/*
 * Instances nest like a stack: each becomes current and on destruction hands back to its
 * predecessor, so destroy them in reverse order.
 */
#include "MediaAppState.h"

#include <cassert>

namespace {
CMediaAppState* g_pCurrent = nullptr;
}

CMediaAppState::CMediaAppState() : m_pPrevious(g_pCurrent)
{
    g_pCurrent = this;
}

CMediaAppState::~CMediaAppState()
{
    if (g_pCurrent == this)
        g_pCurrent = m_pPrevious;
}

CMediaAppState& CMediaAppState::Current()
{
    assert(g_pCurrent != nullptr && "no application state exists");
    return *g_pCurrent;
}
