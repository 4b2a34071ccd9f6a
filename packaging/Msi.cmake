# Tolvane's Windows installer, Tolvane-<version>-x64.msi at the top of the
# Windows build, made with wixl (msitools) from Tolvane.wxs.in: the exe
# without its debugging information, and the icon (included from
# src/gui/win, where both are made). Not signed.
find_program(TOLVANE_WIXL wixl REQUIRED)
set(_msi_dir ${CMAKE_CURRENT_BINARY_DIR}/msi)
configure_file(${PROJECT_SOURCE_DIR}/packaging/Tolvane.wxs.in ${_msi_dir}/Tolvane.wxs @ONLY)
set(TOLVANE_MSI ${CMAKE_BINARY_DIR}/Tolvane-${TOLVANE_VERSION}-x64.msi)
add_custom_command(OUTPUT ${TOLVANE_MSI}
  COMMAND ${CMAKE_STRIP} -o ${_msi_dir}/Tolvane.exe $<TARGET_FILE:Tolvane>
  COMMAND ${CMAKE_COMMAND} -E copy ${TOLVANE_ICO} ${_msi_dir}/Tolvane.ico
  # wixl takes the files named in the .wxs from the folder it is in.
  COMMAND ${TOLVANE_WIXL} -a x64 -o ${TOLVANE_MSI} ${_msi_dir}/Tolvane.wxs
  DEPENDS Tolvane ${_msi_dir}/Tolvane.wxs ${TOLVANE_ICO}
  COMMENT "Making the installer ${TOLVANE_MSI}")
add_custom_target(msi ALL DEPENDS ${TOLVANE_MSI})
