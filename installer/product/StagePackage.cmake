# Lays out the product package's folder at build time (cmake -P), from the build's program
# folder and the installer's own texts and pictures, and writes install.inf with one COPY job
# per product file. Variables: STAGE, PROGRAM_FOLDER, EDITOR_EXE, PLAYER_EXE (may be empty),
# SETUP_DIR, INSTALL_INI, INF_TEMPLATE, CP1250TEXT, STRIP, ICON_PNG, INSTALL_HELP.
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/system ${STAGE}/SETUP)

# The programs, without their debugging information.
set(programs "VimbraTale|${EDITOR_EXE}")
if(PLAYER_EXE)
  list(APPEND programs "VimbraTaleTeller|${PLAYER_EXE}")
endif()
foreach(entry ${programs})
  string(REPLACE "|" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 exe)
  if(STRIP)
    execute_process(COMMAND ${STRIP} --strip-debug -o ${STAGE}/${name} ${exe} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "Cannot strip ${exe}")
    endif()
  else()
    file(COPY_FILE ${exe} ${STAGE}/${name})
  endif()
endforeach()

# The system files the programs read (the settings file is the installer's to write), and the
# demo content.
file(GLOB system_files ${PROGRAM_FOLDER}/system/*.lng ${PROGRAM_FOLDER}/system/*.jpg
     ${PROGRAM_FOLDER}/system/*.qm)
file(COPY ${system_files} DESTINATION ${STAGE}/system)
file(COPY ${PROGRAM_FOLDER}/figure ${PROGRAM_FOLDER}/background ${PROGRAM_FOLDER}/sound
     ${PROGRAM_FOLDER}/HELP DESTINATION ${STAGE})
file(COPY_FILE ${ICON_PNG} ${STAGE}/system/VimbraTale.png)
# The installer's own help page, found by its name alone.
file(COPY ${INSTALL_HELP} DESTINATION ${STAGE})
# Its pages in the installer's other languages beside it: install_<sign>.html.
get_filename_component(help_folder ${INSTALL_HELP} DIRECTORY)
file(GLOB help_pages ${help_folder}/install_*.html)
if(help_pages)
  file(COPY ${help_pages} DESTINATION ${STAGE})
endif()

file(GLOB setup_files ${SETUP_DIR}/*)
file(COPY ${setup_files} DESTINATION ${STAGE}/SETUP)
# Qt's texts for the installer's own dialogs, from the package like its language files.
file(GLOB qt_texts ${PROGRAM_FOLDER}/system/qtbase_*.qm)
file(COPY ${qt_texts} DESTINATION ${STAGE}/SETUP)
file(COPY_FILE ${INSTALL_INI} ${STAGE}/install.ini)

# One COPY job per product file, in the module its folder belongs to.
set(program_modules EDITOR)
if(PLAYER_EXE)
  set(program_modules "EDITOR,PLAYER")
endif()
set(jobs "COPY(%SRCROOT%\\VimbraTale|%DSTROOT%\\VimbraTale)->EDITOR\n")
if(PLAYER_EXE)
  string(APPEND jobs "COPY(%SRCROOT%\\VimbraTaleTeller|%DSTROOT%\\VimbraTaleTeller)->PLAYER\n")
endif()
file(GLOB_RECURSE product_files RELATIVE ${STAGE} ${STAGE}/system/* ${STAGE}/figure/*
     ${STAGE}/background/* ${STAGE}/sound/* ${STAGE}/HELP/*)
list(SORT product_files)
# The folders the script's template makes; any other one is made before its first file.
set(made_folders system figure background sound)
foreach(f ${product_files})
  string(REPLACE "/" "\\" name "${f}")
  if(f MATCHES "^(system|HELP)/")
    set(module ${program_modules})
  else()
    set(module DEMO)
  endif()
  # The demo sounds belong to the document folder's sound/.
  if(f MATCHES "^sound/")
    set(root "%DOCPATH%")
  else()
    set(root "%DSTROOT%")
  endif()
  get_filename_component(folder "${f}" DIRECTORY)
  list(FIND made_folders "${folder}" seen)
  if(seen EQUAL -1)
    string(REPLACE "/" "\\" folder_name "${folder}")
    string(APPEND jobs "MAKEDIR(${root}\\${folder_name})->${module}\n")
    list(APPEND made_folders "${folder}")
  endif()
  if(f MATCHES "^sound/")
    string(REGEX REPLACE "^sound\\\\" "" rest "${name}")
    string(APPEND jobs "COPY(%SRCROOT%\\${name}|%DOCPATH%\\sound\\${rest})->${module}\n")
  else()
    string(APPEND jobs "COPY(%SRCROOT%\\${name}|%DSTROOT%\\${name})->${module}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n$" "" jobs "${jobs}")
file(READ ${INF_TEMPLATE} template)
string(REPLACE "@FILES@" "${jobs}" script "${template}")
# The player's menu entry comes with the player.
if(PLAYER_EXE)
  set(player_shortcut "SHORTCUT(%STARTMENU%|#3900|%DSTROOT%\\VimbraTaleTeller|#2025|Education|%DSTROOT%\\system\\VimbraTale.png)->PLAYER")
else()
  set(player_shortcut "")
endif()
string(REPLACE "@PLAYER_SHORTCUT@" "${player_shortcut}" script "${script}")
file(WRITE ${STAGE}/install.inf.utf8 "${script}")
execute_process(COMMAND ${CP1250TEXT} ${STAGE}/install.inf.utf8 ${STAGE}/install.inf RESULT_VARIABLE rc)
file(REMOVE ${STAGE}/install.inf.utf8)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Cannot write install.inf")
endif()
