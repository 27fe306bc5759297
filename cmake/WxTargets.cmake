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

if(NOT TARNEL_CORE_ONLY)
  unset(wxWidgets_LIBRARIES)
  unset(wxWidgets_INCLUDE_DIRS)
  unset(wxWidgets_DEFINITIONS)
  unset(wxWidgets_CXX_FLAGS)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base net xml html adv)
  add_library(tarnel_wxgui INTERFACE)
  add_library(tarnel::wxgui ALIAS tarnel_wxgui)
  target_include_directories(tarnel_wxgui SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(tarnel_wxgui INTERFACE ${wxWidgets_DEFINITIONS})
  target_compile_options(tarnel_wxgui INTERFACE ${wxWidgets_CXX_FLAGS})
  target_link_libraries(tarnel_wxgui INTERFACE ${wxWidgets_LIBRARIES})
endif()

# The front end's runtime alone links the web view (and with it WebKitGTK).
if(NOT TARNEL_CORE_ONLY)
  unset(wxWidgets_LIBRARIES)
  unset(wxWidgets_INCLUDE_DIRS)
  unset(wxWidgets_DEFINITIONS)
  unset(wxWidgets_CXX_FLAGS)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS webview core base xml)
  add_library(tarnel_wxwebview INTERFACE)
  add_library(tarnel::wxwebview ALIAS tarnel_wxwebview)
  target_include_directories(tarnel_wxwebview SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(tarnel_wxwebview INTERFACE ${wxWidgets_DEFINITIONS})
  target_compile_options(tarnel_wxwebview INTERFACE ${wxWidgets_CXX_FLAGS})
  target_link_libraries(tarnel_wxwebview INTERFACE ${wxWidgets_LIBRARIES})
endif()
