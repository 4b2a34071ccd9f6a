# Tolvane's Windows installer, Tolvane-<version>-x64.msi at the top of the
# Windows build, made with wixl (msitools) from Tolvane.wxs.in: both programs
# without their debugging information, and the icon (included from
# src/gui/win, where the window and the icon are made). Not signed.
#
# wixl leaves the File table's Version column empty, which makes Windows
# Installer take a program for an unversioned file, compared by its hash and
# kept when it was changed since. So the column is set after wixl, with
# msibuild (msitools), to the version each exe carries in its resources
# (FILEVERSION, made from TOLVANE_VERSION), with the language of its version
# information; a versioned file has no row in MsiFileHash.
find_program(TOLVANE_WIXL wixl REQUIRED)
find_program(TOLVANE_MSIBUILD msibuild REQUIRED)
set(_msi_dir ${CMAKE_CURRENT_BINARY_DIR}/msi)
configure_file(${PROJECT_SOURCE_DIR}/packaging/Tolvane.wxs.in ${_msi_dir}/Tolvane.wxs @ONLY)
set(TOLVANE_MSI ${CMAKE_BINARY_DIR}/Tolvane-${TOLVANE_VERSION}-x64.msi)
string(REPLACE "," "." _file_version "${TOLVANE_VERSION_COMMAS}")
set(_versioned)
foreach(_file IN ITEMS TolvaneExe TolvaneCheckExe)
  list(APPEND _versioned
    -q "UPDATE `File` SET `Version` = '${_file_version}', `Language` = '1033' WHERE `File` = '${_file}'"
    -q "DELETE FROM `MsiFileHash` WHERE `File_` = '${_file}'")
endforeach()
add_custom_command(OUTPUT ${TOLVANE_MSI}
  COMMAND ${CMAKE_STRIP} -o ${_msi_dir}/Tolvane.exe $<TARGET_FILE:Tolvane>
  COMMAND ${CMAKE_STRIP} -o ${_msi_dir}/tolvane-check.exe $<TARGET_FILE:tolvane-check>
  COMMAND ${CMAKE_COMMAND} -E copy ${TOLVANE_ICO} ${_msi_dir}/Tolvane.ico
  # wixl takes the files named in the .wxs from the folder it is in.
  COMMAND ${TOLVANE_WIXL} -a x64 -o ${TOLVANE_MSI} ${_msi_dir}/Tolvane.wxs
  COMMAND ${TOLVANE_MSIBUILD} ${TOLVANE_MSI} ${_versioned}
  DEPENDS Tolvane tolvane-check ${_msi_dir}/Tolvane.wxs ${TOLVANE_ICO}
  COMMENT "Making the installer ${TOLVANE_MSI}"
  VERBATIM)
add_custom_target(msi ALL DEPENDS ${TOLVANE_MSI})
