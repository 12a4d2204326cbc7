# The table-driven sine and cosine routines, for the firmware image and for the host tests alike:
# include() this file, then compile RM46_DSP_SOURCES with RM46_DSP_INCLUDE_DIRS on the include
# path. The sources need C++20 and strict binary32 arithmetic (-ffp-contract=off, no fast-math).
get_filename_component(_rm46_dsp_dir "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
get_filename_component(_rm46_fw_include "${_rm46_dsp_dir}/../include" ABSOLUTE)

set(RM46_DSP_SOURCES
  ${_rm46_dsp_dir}/FastMathFunctions/arm_sin_f32.cpp
  ${_rm46_dsp_dir}/FastMathFunctions/arm_cos_f32.cpp
  ${_rm46_dsp_dir}/ControllerFunctions/arm_sin_cos_f32.cpp)
set(RM46_DSP_INCLUDE_DIRS ${_rm46_fw_include} ${_rm46_dsp_dir})
