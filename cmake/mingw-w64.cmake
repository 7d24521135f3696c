# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, for std::thread and
# std::jthread). KAVELNOR_WIN_DEPS names the prefix that scripts/windows-deps filled.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(KAVELNOR_WIN_DEPS "$ENV{KAVELNOR_WIN_DEPS}" CACHE PATH "Prefix of the cross-built libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KAVELNOR_WIN_DEPS)
set(CMAKE_FIND_ROOT_PATH "${KAVELNOR_WIN_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_USE_STATIC_LIBS ON)
set(OPENSSL_ROOT_DIR "${KAVELNOR_WIN_DEPS}")

# Binutils' archiver indexes these objects (tens of thousands of COMDAT sections each) in time that
# grows with the square of their sections: over two minutes for the library; LLVM's takes a second.
find_program(KAV_LLVM_AR NAMES llvm-ar llvm-ar-14 llvm-ar-16 REQUIRED)
find_program(KAV_LLVM_RANLIB NAMES llvm-ranlib llvm-ranlib-14 llvm-ranlib-16 REQUIRED)
set(CMAKE_AR "${KAV_LLVM_AR}" CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB "${KAV_LLVM_RANLIB}" CACHE FILEPATH "" FORCE)
