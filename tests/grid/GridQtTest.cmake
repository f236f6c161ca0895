# vexa_grid_qt_test(NAME SOURCES ... DEPS ...)
#   A Qt Test executable registered with CTest under the label "grid". It
#   runs offscreen with its own runtime folder (made by GridTestMain.h), finds
#   the layout documents in the source tree and writes its screenshots into
#   the build folder.
include_guard(GLOBAL)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)

set(VEXA_GRID_LSAN_SUPP ${CMAKE_CURRENT_LIST_DIR}/lsan-qt.supp)

function(vexa_grid_qt_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} Qt6::Test Qt6::Widgets)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_compile_definitions(${name} PRIVATE
    VEXA_LAYOUT_DIR="${PROJECT_SOURCE_DIR}/resources/layouts"
    VEXA_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
  target_compile_options(${name} PRIVATE ${VEXA_WARNINGS} ${VEXA_MAIN_SAN})
  target_link_options(${name} PRIVATE ${VEXA_MAIN_SAN})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS grid TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${VEXA_GRID_LSAN_SUPP}")
endfunction()
