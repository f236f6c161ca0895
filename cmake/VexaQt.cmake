# Qt for the interface folders (resources/, ui/, grid/ and their tests);
# the core folders never include this file.
#
# vexa_resource_tree(QRC_OUT BASE dir [OVERRIDES dir] [EXTRA rel=abs ...])
#   Writes a .qrc of a resource tree: every file under BASE (strings.xml,
#   menus.xml, dialogs/, icons/, bitmaps/, cursors/, layouts/), each replaced
#   by the file of the same relative path under OVERRIDES when that exists,
#   plus the files only OVERRIDES has. EXTRA entries rel=abs add files or
#   replace those of the same rel. The .qrc is rewritten only when it changes.
# vexa_language_pack(TARGET name OUTPUT file BASE dir [OVERRIDES dir] [GLOSSARY file])
#   Builds a binary resource file (a language pack) from such a tree. With a
#   GLOSSARY, each layout of BASE that OVERRIDES does not replace is
#   translated by vexa-translate-layout on the way in.
# vexa_pack_beside(target PACK name LANG hhhh)
#   Copies the pack beside target's executable as "<exe>.<hhhh>.MUI".
# vexa_qt_test(NAME ... same arguments as vexa_test)
#   A GoogleTest program with a QApplication (offscreen platform, a private
#   0700 runtime folder), screenshots written to VEXA_SCREENSHOT_DIR.

# Imported targets belong to the folder that finds them, so every folder
# that includes this file finds Qt itself; the rest is defined once.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets UiTools Test LinguistTools)
set(VEXA_RESOURCE_KINDS strings.xml menus.xml dialogs/*.ui icons/*.png bitmaps/*.png cursors/*.png layouts/*.xml)
set(VEXA_QT_RUNTIME_DIR ${PROJECT_BINARY_DIR}/qt-runtime)
set(VEXA_SCREENSHOT_DIR ${PROJECT_BINARY_DIR}/screenshots)
include_guard(GLOBAL)


function(_vexa_tree_files out dir)
  set(files "")
  foreach(pattern IN LISTS VEXA_RESOURCE_KINDS)
    file(GLOB found CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/${pattern})
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(vexa_resource_tree qrc)
  cmake_parse_arguments(A "" "BASE;OVERRIDES" "EXTRA" ${ARGN})
  _vexa_tree_files(base ${A_BASE})
  set(replaced "")
  foreach(entry IN LISTS A_EXTRA)
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} rel)
    list(APPEND replaced ${rel})
  endforeach()
  set(entries "")
  foreach(rel IN LISTS base)
    if(rel IN_LIST replaced)
      continue()
    endif()
    set(src ${A_BASE}/${rel})
    if(A_OVERRIDES AND EXISTS ${A_OVERRIDES}/${rel})
      set(src ${A_OVERRIDES}/${rel})
    endif()
    list(APPEND entries "${rel}=${src}")
  endforeach()
  if(A_OVERRIDES)
    _vexa_tree_files(own ${A_OVERRIDES})
    foreach(rel IN LISTS own)
      if(NOT rel IN_LIST base AND NOT rel IN_LIST replaced)
        list(APPEND entries "${rel}=${A_OVERRIDES}/${rel}")
      endif()
    endforeach()
  endif()
  list(APPEND entries ${A_EXTRA})
  set(text "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n")
  set(deps "")
  foreach(entry IN LISTS entries)
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} rel)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${entry}" ${from} -1 src)
    string(APPEND text "  <file alias=\"${rel}\">${src}</file>\n")
    list(APPEND deps ${src})
  endforeach()
  string(APPEND text "</qresource>\n</RCC>\n")
  file(WRITE ${qrc}.new "${text}")
  file(COPY_FILE ${qrc}.new ${qrc} ONLY_IF_DIFFERENT)
  file(REMOVE ${qrc}.new)
  set(${qrc}_DEPENDS ${deps} PARENT_SCOPE)
  set(VEXA_TREE_DEPENDS ${deps} PARENT_SCOPE)
endfunction()

function(vexa_language_pack)
  cmake_parse_arguments(A "" "TARGET;OUTPUT;BASE;OVERRIDES;GLOSSARY" "" ${ARGN})
  set(extra "")
  if(A_GLOSSARY)
    file(GLOB layouts CONFIGURE_DEPENDS RELATIVE ${A_BASE}/layouts ${A_BASE}/layouts/*.xml)
    foreach(name IN LISTS layouts)
      if(A_OVERRIDES AND EXISTS ${A_OVERRIDES}/layouts/${name})
        continue()
      endif()
      set(out ${CMAKE_CURRENT_BINARY_DIR}/${A_TARGET}-layouts/${name})
      add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/${A_TARGET}-layouts
        COMMAND vexa-translate-layout ${A_GLOSSARY} ${A_BASE}/layouts/${name} ${out}
        DEPENDS vexa-translate-layout ${A_GLOSSARY} ${A_BASE}/layouts/${name})
      list(APPEND extra "layouts/${name}=${out}")
    endforeach()
  endif()
  set(qrc ${CMAKE_CURRENT_BINARY_DIR}/${A_TARGET}.qrc)
  vexa_resource_tree(${qrc} BASE ${A_BASE} OVERRIDES "${A_OVERRIDES}" EXTRA ${extra})
  add_custom_command(OUTPUT ${A_OUTPUT}
    COMMAND Qt6::rcc --binary --compress-algo zlib -o ${A_OUTPUT} ${qrc}
    DEPENDS ${qrc} ${VEXA_TREE_DEPENDS}
    COMMENT "Language pack ${A_TARGET}")
  add_custom_target(${A_TARGET} ALL DEPENDS ${A_OUTPUT})
  set_target_properties(${A_TARGET} PROPERTIES VEXA_PACK_FILE ${A_OUTPUT})
endfunction()

function(vexa_pack_beside target)
  cmake_parse_arguments(A "" "PACK;LANG" "" ${ARGN})
  get_target_property(file ${A_PACK} VEXA_PACK_FILE)
  # A copy of its own (not a post-build step), so a changed pack is copied
  # again without the program being linked again.
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    set(dir ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  set(copy ${dir}/${output_name}.${A_LANG}.MUI)
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E copy ${file} ${copy}
    DEPENDS ${file} ${A_PACK})
  add_custom_target(${target}_${A_LANG}_pack ALL DEPENDS ${copy})
  add_dependencies(${target} ${target}_${A_LANG}_pack)
endfunction()

# One private runtime folder per build tree: Qt refuses a shared or
# world-readable one.
file(MAKE_DIRECTORY ${VEXA_QT_RUNTIME_DIR})
file(CHMOD ${VEXA_QT_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(MAKE_DIRECTORY ${VEXA_SCREENSHOT_DIR})

function(vexa_qt_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "LABELS;SOURCES;DEPS;LIBS;ENVIRONMENT" ${ARGN})
  set(timeout "")
  if(A_TIMEOUT)
    set(timeout TIMEOUT ${A_TIMEOUT})
  endif()
  vexa_test(${name} NO_GTEST_MAIN LABELS ${A_LABELS}
    SOURCES ${A_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/QtTestMain.cpp
    DEPS ${A_DEPS}
    LIBS ${A_LIBS} Qt6::Widgets Qt6::Test
    ENVIRONMENT QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=${VEXA_QT_RUNTIME_DIR}
      ${A_ENVIRONMENT}
    ${timeout})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_compile_definitions(${name} PRIVATE VEXA_SCREENSHOT_DIR="${VEXA_SCREENSHOT_DIR}")
endfunction()
