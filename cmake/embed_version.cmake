# Builds the program's VS_VERSIONINFO block from the project version and writes
# it as a byte array (fw::version_resource, fw::version_resource_size) that is
# compiled into the programs; TVersionInfo reads it back.
#
#   cmake -DOUT=<file.cpp> -DVERSION=<a.b.c.d> -P embed_version.cmake
#
# Every block is: wLength, wValueLength, wType (16 bits each, little-endian),
# the key in UTF-16LE with a zero character, padding to 32 bits, the value,
# padding, the children. Blocks are built as hex strings; each one starts on a
# 32-bit boundary of the whole, so padding counted from a block's own start is
# the right padding.

if(NOT DEFINED OUT OR NOT DEFINED VERSION)
  message(FATAL_ERROR "embed_version.cmake needs -DOUT=<file> and -DVERSION=<a.b.c.d>")
endif()

set(product_name "Fennowick")
set(company_name "BrackenlaySoftware")
set(file_description "Fennowick - recovers deleted files from FAT and NTFS volumes")
set(legal_copyright "Copyright (C) BrackenlaySoftware")
set(internal_name "fennowick")

# ---- the four version numbers ----
string(REPLACE "." ";" parts "${VERSION}")
list(LENGTH parts count)
if(count GREATER 4)
  message(FATAL_ERROR "VERSION has more than four numbers: ${VERSION}")
endif()
while(count LESS 4)
  list(APPEND parts 0)
  math(EXPR count "${count} + 1")
endwhile()
foreach(p ${parts})
  if(NOT p MATCHES "^[0-9]+$" OR p GREATER 65535)
    message(FATAL_ERROR "VERSION numbers must be 0..65535: ${VERSION}")
  endif()
endforeach()
list(GET parts 0 v_major)
list(GET parts 1 v_minor)
list(GET parts 2 v_patch)
list(GET parts 3 v_build)
set(version_text "${v_major}.${v_minor}.${v_patch}.${v_build}")

# ---- byte helpers; every value is a hex string, two digits a byte ----
function(hex_byte out value)
  math(EXPR b "(${value}) & 255" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${b}" 2 -1 b)
  string(LENGTH "${b}" len)
  if(len LESS 2)
    set(b "0${b}")
  endif()
  string(TOLOWER "${b}" b)
  set(${out} "${b}" PARENT_SCOPE)
endfunction()

function(le16 out value)
  hex_byte(lo "${value}")
  hex_byte(hi "(${value}) >> 8")
  set(${out} "${lo}${hi}" PARENT_SCOPE)
endfunction()

function(le32 out value)
  le16(lo "(${value}) & 65535")
  le16(hi "((${value}) >> 16) & 65535")
  set(${out} "${lo}${hi}" PARENT_SCOPE)
endfunction()

# ASCII text to UTF-16LE with its zero character; `chars` gets the number of
# 16-bit characters, the zero included.
function(utf16z out chars text)
  string(HEX "${text}" hex)
  if(hex MATCHES "^(..)*[89a-f].")
    message(FATAL_ERROR "version texts must be ASCII: ${text}")
  endif()
  string(REGEX REPLACE "(..)" "\\100" wide "${hex}")
  string(LENGTH "${text}" n)
  math(EXPR n "${n} + 1")
  set(${out} "${wide}0000" PARENT_SCOPE)
  set(${chars} ${n} PARENT_SCOPE)
endfunction()

# Pads `var` with zero bytes until `offset` + its length is a multiple of 4.
function(pad4 var offset)
  set(s "${${var}}")
  string(LENGTH "${s}" len)
  math(EXPR bytes "${offset} + ${len} / 2")
  math(EXPR rest "${bytes} % 4")
  while(NOT rest EQUAL 0)
    string(APPEND s "00")
    math(EXPR bytes "${bytes} + 1")
    math(EXPR rest "${bytes} % 4")
  endwhile()
  set(${var} "${s}" PARENT_SCOPE)
endfunction()

# One block: key, value (hex), wValueLength, wType, children (hex, each one
# already padded to 32 bits).
function(make_block out key value value_length type children)
  utf16z(tail unused "${key}")
  pad4(tail 6)
  string(APPEND tail "${value}")
  if(NOT children STREQUAL "")
    pad4(tail 6)
    string(APPEND tail "${children}")
  endif()
  string(LENGTH "${tail}" len)
  math(EXPR total "6 + ${len} / 2")
  if(total GREATER 65535)
    message(FATAL_ERROR "version block ${key} is too long")
  endif()
  le16(h1 ${total})
  le16(h2 ${value_length})
  le16(h3 ${type})
  set(block "${h1}${h2}${h3}${tail}")
  pad4(block 0)
  set(${out} "${block}" PARENT_SCOPE)
endfunction()

function(make_string out name value)
  utf16z(v chars "${value}")
  make_block(b "${name}" "${v}" ${chars} 1 "")
  set(${out} "${b}" PARENT_SCOPE)
endfunction()

# ---- VS_FIXEDFILEINFO ----
set(fixed "")
foreach(word
    "0xFEEF04BD"                              # dwSignature
    "0x00010000"                              # dwStrucVersion 1.0
    "(${v_major} << 16) | ${v_minor}"         # dwFileVersionMS
    "(${v_patch} << 16) | ${v_build}"         # dwFileVersionLS
    "(${v_major} << 16) | ${v_minor}"         # dwProductVersionMS
    "(${v_patch} << 16) | ${v_build}"         # dwProductVersionLS
    "0x3F"                                    # dwFileFlagsMask
    "0"                                       # dwFileFlags
    "0"                                       # dwFileOS: VOS_UNKNOWN, this is no Windows program
    "1"                                       # dwFileType: VFT_APP
    "0"                                       # dwFileSubtype
    "0"                                       # dwFileDateMS
    "0")                                      # dwFileDateLS
  le32(w "${word}")
  string(APPEND fixed "${w}")
endforeach()

# ---- StringFileInfo > StringTable "040904B0" (US English, Unicode) ----
set(strings "")
foreach(pair
    "CompanyName=${company_name}"
    "FileDescription=${file_description}"
    "FileVersion=${version_text}"
    "InternalName=${internal_name}"
    "LegalCopyright=${legal_copyright}"
    "OriginalFilename=${internal_name}"
    "ProductName=${product_name}"
    "ProductVersion=${version_text}")
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${pair}" ${from} -1 value)
  make_string(s "${name}" "${value}")
  string(APPEND strings "${s}")
endforeach()
make_block(string_table "040904B0" "" 0 1 "${strings}")
make_block(string_file_info "StringFileInfo" "" 0 1 "${string_table}")

# ---- VarFileInfo > Var "Translation": language 0x0409, code page 1200 ----
le16(lang 0x0409)
le16(cp 0x04B0)
make_block(translation "Translation" "${lang}${cp}" 4 0 "")
make_block(var_file_info "VarFileInfo" "" 0 1 "${translation}")

make_block(root "VS_VERSION_INFO" "${fixed}" 52 0 "${string_file_info}${var_file_info}")

# ---- the C++ source ----
string(LENGTH "${root}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "(..)" "0x\\1," bytes "${root}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUT}.tmp
"// Generated by cmake/embed_version.cmake from version ${version_text}; do not edit.
#include <cstddef>
namespace fw {
extern const unsigned char version_resource[];
extern const std::size_t version_resource_size;
const unsigned char version_resource[] = {
    ${bytes}
};
const std::size_t version_resource_size = ${size};
}
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
