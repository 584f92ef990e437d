# What the Windows build (MinGW-w64, see cmake/mingw-w64-x86_64.cmake) needs beyond the rest.
#
# The framework's image and codec libraries come from the private prefix that scripts/windows.sh
# fills, found through their pkg-config files like on Linux. They are static libraries there, and
# FLAC's headers must be told so.
add_compile_definitions(FLAC__NO_DLL)

# The framework decodes PNG and JPEG pictures and inflates data with the system's libpng, libjpeg
# and zlib; on Linux its package makes this target, here we do, under the same name.
pkg_check_modules(WIN_IMAGE_LIBS REQUIRED IMPORTED_TARGET GLOBAL libpng libjpeg zlib)
if(NOT TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    add_library(juce::pkgconfig_JUCE_IMG_LINUX_DEPS ALIAS PkgConfig::WIN_IMAGE_LIBS)
endif()

# GCC ignores the framework's "#pragma comment (lib, ...)": the system libraries that its modules do
# not list for MinGW are linked here.
link_libraries(winmm shell32 version)

# GCC does not align the stack beyond 16 bytes on 64-bit Windows, yet it spills and keeps 32- and
# 64-byte vector values there with aligned moves, which fault when the slot is not aligned. The
# assembler is told to write every aligned vector move as an unaligned one (the same speed on any
# processor with AVX); arithmetic on memory operands never needed alignment under VEX encoding,
# and 16-byte SSE operands are aligned by the ABI.
add_compile_options(-Wa,-muse-unaligned-vector-move)
