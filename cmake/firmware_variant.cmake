# Naming of the firmware's build variants, shared by the host build (cmake/firmware.cmake, which
# puts each variant in its own binary directory) and the firmware tree (firmware/CMakeLists.txt,
# which records the name in the image).
#
# A variant is a set of extra compiler options. Without an -O option it gets -O2, the default:
# "-mthumb" is the variant "-O2 -mthumb". Its name is the options without their leading dashes,
# joined by "-" ("O3", "O2-mthumb", "Os-fno-inline"); the default variant, "-O2" alone, is
# "default" and keeps the directory the default image always had.

# out_flags: the options as a space-separated string, -O2 first when no -O option is given.
function(rm46_variant_flags out_flags flags)
  separate_arguments(opts UNIX_COMMAND "${flags}")
  set(has_opt_level OFF)
  foreach(o IN LISTS opts)
    if(o MATCHES "^-O")
      set(has_opt_level ON)
    endif()
  endforeach()
  if(NOT has_opt_level)
    list(PREPEND opts -O2)
  endif()
  list(JOIN opts " " joined)
  set(${out_flags} "${joined}" PARENT_SCOPE)
endfunction()

# out_name: the variant's name for normalised flags (from rm46_variant_flags).
function(rm46_variant_name out_name flags)
  if(flags STREQUAL "-O2")
    set(${out_name} default PARENT_SCOPE)
    return()
  endif()
  separate_arguments(opts UNIX_COMMAND "${flags}")
  set(parts "")
  foreach(o IN LISTS opts)
    string(REGEX REPLACE "^-+" "" o "${o}")
    string(REGEX REPLACE "[^A-Za-z0-9_.,=+-]" "_" o "${o}")
    list(APPEND parts "${o}")
  endforeach()
  list(JOIN parts "-" name)
  set(${out_name} "${name}" PARENT_SCOPE)
endfunction()
