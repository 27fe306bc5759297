# wxWidgets 3.2 has no imported targets in CMake 3.25: build two INTERFACE
# targets from the variables FindwxWidgets sets. tarnel::wxbase is the
# toolkit without any GUI (what the core library may use); tarnel::wxgui adds
# the GTK parts for the user interface.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS base net xml)
add_library(tarnel_wxbase INTERFACE)
add_library(tarnel::wxbase ALIAS tarnel_wxbase)
target_include_directories(tarnel_wxbase SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
# Core code is compiled without the GUI; a target that sets the property
# TARNEL_GUI (the user interface, the program, GUI tests) gets the full toolkit.
target_compile_definitions(tarnel_wxbase INTERFACE ${wxWidgets_DEFINITIONS}
  $<$<NOT:$<BOOL:$<TARGET_PROPERTY:TARNEL_GUI>>>:wxUSE_GUI=0>)
target_compile_options(tarnel_wxbase INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(tarnel_wxbase INTERFACE ${wxWidgets_LIBRARIES})

# tarnel_wx_target(<name> <component>...): tarnel::<name>, the toolkit with
# those components, found anew (FindwxWidgets keeps one set of variables).
function(tarnel_wx_target name)
  unset(wxWidgets_LIBRARIES)
  unset(wxWidgets_INCLUDE_DIRS)
  unset(wxWidgets_DEFINITIONS)
  unset(wxWidgets_CXX_FLAGS)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS ${ARGN})
  add_library(tarnel_${name} INTERFACE)
  add_library(tarnel::${name} ALIAS tarnel_${name})
  target_include_directories(tarnel_${name} SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(tarnel_${name} INTERFACE ${wxWidgets_DEFINITIONS})
  target_compile_options(tarnel_${name} INTERFACE ${wxWidgets_CXX_FLAGS})
  target_link_libraries(tarnel_${name} INTERFACE ${wxWidgets_LIBRARIES})
endfunction()

if(NOT TARNEL_CORE_ONLY)
  tarnel_wx_target(wxgui core base net xml html adv)
  # The front end's runtime alone links the web view (and with it WebKitGTK).
  tarnel_wx_target(wxwebview webview core base xml)
endif()
