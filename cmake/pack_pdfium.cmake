# Packs the PDF component's release archive from the library this build made, and writes
# the pin the program checks downloads and installed copies against.
#   cmake -DLIBRARY=... -DARCHIVE=... -DPIN=... -DSTAGE=... -P pack_pdfium.cmake
# The archive is reproducible: one entry "lib/libpdfium.so", sorted, owner 0, time 0,
# gzip without a name or time stamp.
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/lib)
file(COPY_FILE ${LIBRARY} ${STAGE}/lib/libpdfium.so)
get_filename_component(archive_dir ${ARCHIVE} DIRECTORY)
file(MAKE_DIRECTORY ${archive_dir})
execute_process(
  COMMAND sh -c "tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 --mode=u+rwX,go+rX,go-w --format=gnu -cf - lib | gzip -n > \"$1\"" sh ${ARCHIVE}.tmp
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing the PDF component failed (${rc})")
endif()
file(RENAME ${ARCHIVE}.tmp ${ARCHIVE})
file(REMOVE_RECURSE ${STAGE})

file(SHA256 ${ARCHIVE} archive_sha)
file(SIZE ${ARCHIVE} archive_size)
file(SHA256 ${LIBRARY} library_sha)
file(SIZE ${LIBRARY} library_size)
set(text "// Made by the build from its own PDF component; included by the download and the binder only.
#pragma once

#include <cstdint>
#include <string_view>

namespace ovisto::pdfium_pin {

inline constexpr std::string_view kArchiveSha256 = \"${archive_sha}\";
inline constexpr std::uint64_t kArchiveSize = ${archive_size};
inline constexpr std::string_view kLibrarySha256 = \"${library_sha}\";
inline constexpr std::uint64_t kLibrarySize = ${library_size};

}  // namespace ovisto::pdfium_pin
")
# Rewritten only when it changes, so an unchanged library recompiles nothing.
set(old "")
if(EXISTS ${PIN})
  file(READ ${PIN} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${PIN} "${text}")
endif()
