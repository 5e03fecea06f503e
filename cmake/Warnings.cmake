# Warnings for every target of ours: call qp_warnings(target).
function(qp_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
                                           -Wformat=2 -Wimplicit-fallthrough)
  if(QP_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
