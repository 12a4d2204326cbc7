# rm46_sim_program(<name> <source.s> [OUT_DIR dir] [DEFSYM SYM=VAL ...] [RUN_RECORD text]): assembles
# one small test program with the cross assembler and links it with the test layout
# (tests/sim/programs/tiny.ld) into <dir>/<name>.elf (default dir: <binary dir>/programs); with
# RUN_RECORD the image gets it as its section .rm46.run, as the sweep image gets its own. Appends
# the ELF to the caller's RM46_SIM_PROGRAMS list.
find_program(RM46_ARM_AS arm-none-eabi-as REQUIRED)
find_program(RM46_ARM_LD arm-none-eabi-ld REQUIRED)
find_program(RM46_ARM_OBJCOPY arm-none-eabi-objcopy REQUIRED)

function(rm46_sim_program name source)
  set(RM46_SIM_PROGRAM_COMMON ${PROJECT_SOURCE_DIR}/tests/sim/programs)
  cmake_parse_arguments(P "" "OUT_DIR;RUN_RECORD" "DEFSYM" ${ARGN})
  if(NOT P_OUT_DIR)
    set(P_OUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/programs)
  endif()
  get_filename_component(src ${source} ABSOLUTE)
  set(obj ${P_OUT_DIR}/${name}.o)
  set(elf ${P_OUT_DIR}/${name}.elf)
  set(defs "")
  foreach(d ${P_DEFSYM})
    list(APPEND defs --defsym ${d})
  endforeach()
  set(record_step "")
  set(record "")
  if(P_RUN_RECORD)
    set(record ${CMAKE_CURRENT_BINARY_DIR}/${name}.rm46.run)
    file(CONFIGURE OUTPUT ${record} CONTENT "${P_RUN_RECORD}")
    set(record_step COMMAND ${RM46_ARM_OBJCOPY} --add-section .rm46.run=${record} ${elf})
  endif()
  add_custom_command(OUTPUT ${elf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${P_OUT_DIR}
    COMMAND ${RM46_ARM_AS} -mcpu=cortex-r4f -mfpu=vfpv3-d16 -I${RM46_SIM_PROGRAM_COMMON} ${defs} ${src} -o ${obj}
    COMMAND ${RM46_ARM_LD} -T ${RM46_SIM_PROGRAM_COMMON}/tiny.ld ${obj} -o ${elf}
    ${record_step}
    DEPENDS ${src} ${RM46_SIM_PROGRAM_COMMON}/common.inc ${RM46_SIM_PROGRAM_COMMON}/tiny.ld ${record}
    COMMENT "Assembling test program ${name}"
    VERBATIM)
  set(RM46_SIM_PROGRAMS ${RM46_SIM_PROGRAMS} ${elf} PARENT_SCOPE)
endfunction()
