# TARNEL_SANITIZE=address: AddressSanitizer + UndefinedBehaviorSanitizer, stop at
# the first report. TARNEL_SANITIZE=thread: ThreadSanitizer for the threaded code.
set(TARNEL_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
set_property(CACHE TARNEL_SANITIZE PROPERTY STRINGS "" address thread)

if(TARNEL_SANITIZE STREQUAL "address")
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(TARNEL_SANITIZE STREQUAL "thread")
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT TARNEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TARNEL_SANITIZE must be empty, address or thread")
endif()
if(_san)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()
