# Builds the installer's placeholder launcher (installer/) with the Windows
# toolchain into BINARY_DIR, and gathers in BINARY_DIR/programs what the
# installer checks install: the placeholder, which records how it was started,
# av-window-probe.exe, which reads and presses the installer's controls, and
# the Windows build's driver (INVOKE).
#
#   cmake -DBINARY_DIR=DIR -DWINDOWS_DEPS=PREFIX -DINVOKE=ashen-vigil-invoke.exe
#     [-DCOMPILER_LAUNCHER=ccache] -P installer_placeholder.cmake
get_filename_component(root ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(launcher "")
if(COMPILER_LAUNCHER)
  set(launcher -DCMAKE_C_COMPILER_LAUNCHER=${COMPILER_LAUNCHER} -DCMAKE_CXX_COMPILER_LAUNCHER=${COMPILER_LAUNCHER})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${root}/installer -B ${BINARY_DIR} -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${root}/cmake/mingw-w64-x86_64.cmake -DLAUNCHER_WINDOWS_DEPS=${WINDOWS_DEPS} ${launcher}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} COMMAND_ERROR_IS_FATAL ANY)
file(MAKE_DIRECTORY ${BINARY_DIR}/programs)
file(COPY ${BINARY_DIR}/ashen-vigil-launcher.exe ${BINARY_DIR}/av-window-probe.exe ${INVOKE}
  DESTINATION ${BINARY_DIR}/programs)
