// Holds a re-entrant critical section for one scope.
#pragma once

#include <win32/Sync.h>

// Pairs enter with leave, so early returns and exceptions also release the section.
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CRITICAL_SECTION* section)
        : m_section(section)
    {
        EnterCriticalSection(m_section);
    }
    ~CriticalSectionGuard() { LeaveCriticalSection(m_section); }
    // A copy would leave twice after one enter.
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    // Not owned; must outlive the guard.
    CRITICAL_SECTION* m_section;
};
