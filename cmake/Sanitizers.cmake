if(QP_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(QP_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QP_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QP_SANITIZE must be empty, 'address' or 'thread'")
endif()

# The sanitizers' instrumentation makes GCC's flow analysis report uninitialised reads inside the
# standard library (std::function in <regex>) that the normal build does not see.
if(NOT QP_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()
