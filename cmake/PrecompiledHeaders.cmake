# Reading Qt's headers is half the work of compiling a file of the window.
# The files compiled like the window read them once, from a header that the
# toolkit precompiles and the others reuse. GCC takes a precompiled header
# only when the flags and macros it was made with match (a file may define
# more macros, as long as these headers do not read them), and says so with
# -Winvalid-pch when they do not: a target reuses the header only if it is
# compiled like the toolkit. GoogleTest's headers are not worth it: loading
# their precompiled form costs as much as reading them.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them.

# The Qt Widgets headers of the window and its toolkit.
set(LINETESTER_QT_HEADERS
    <QApplication> <QLabel> <QMenu> <QMouseEvent> <QPainter> <QPushButton> <QString>
    <QTimer> <QWidget>
    <chrono> <functional> <string> <vector>)

# Lets the targets named after the maker reuse its precompiled header; names
# this build does not define are passed over.
function(linetester_reuse_precompiled_headers maker)
    foreach(target IN LISTS ARGN)
        if(TARGET ${target})
            set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${maker})
        endif()
    endforeach()
endfunction()
