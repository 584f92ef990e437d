# What the Windows build (MinGW-w64, see cmake/mingw-w64-x86_64.cmake) needs beyond the rest.
#
# The framework's image and codec libraries come from the private prefix that scripts/windows.sh
# fills, found through their pkg-config files like on Linux. They are static libraries there, and
# FLAC's headers must be told so.
add_compile_definitions(FLAC__NO_DLL)

# Static libraries only (zlib's package has an import library too): the binaries need no DLL
# but the system's.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# Static libraries resolve only what comes before them on the link line: the codec libraries go
# in the order they use each other (pkg-config gives them in the order they were asked for).
get_target_property(codec_libraries PkgConfig::SYS_CODECS INTERFACE_LINK_LIBRARIES)
set(ordered_codec_libraries "")
foreach(name FLAC vorbisfile vorbisenc vorbis ogg)
    foreach(library IN LISTS codec_libraries)
        get_filename_component(file_name "${library}" NAME)
        if(file_name MATCHES "^(lib)?${name}\\.(a|lib|dll\\.a)$")
            list(APPEND ordered_codec_libraries "${library}")
        endif()
    endforeach()
endforeach()
list(LENGTH codec_libraries codec_count)
list(LENGTH ordered_codec_libraries ordered_count)
if(NOT codec_count EQUAL ordered_count)
    message(FATAL_ERROR "Unexpected codec libraries: ${codec_libraries}")
endif()
set_target_properties(PkgConfig::SYS_CODECS PROPERTIES INTERFACE_LINK_LIBRARIES "${ordered_codec_libraries}")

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
