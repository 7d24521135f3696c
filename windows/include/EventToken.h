#pragma once
// The WebView2 SDK header asks for the Windows SDK's name of this header; mingw-w64 has it in
// lower case.
#include <eventtoken.h>
