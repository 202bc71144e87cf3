#pragma once

// The one way into the Windows API. Only *_win.cpp files include this, so the
// portable core never sees a Windows macro; the macros below must be set before
// <windows.h> is read for the first time.

#ifndef _WIN32
#error "base/win.h is for the Windows build only (*_win.cpp files)"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // Windows 7
#endif

#include <windows.h>

// Left out by WIN32_LEAN_AND_MEAN or not part of <windows.h>.
#include <winsvc.h>    // service control manager
#include <tlhelp32.h>  // process snapshots
#include <userenv.h>   // user environment blocks and profiles
#include <lm.h>        // NetUserGetInfo
#include <aclapi.h>    // named-object security
#include <sddl.h>      // SID texts
#include <shellapi.h>  // CommandLineToArgvW

// The 16-bit strings hold char16_t and are handed to the wide API as wchar_t*.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "the wide API must take 16-bit characters");
