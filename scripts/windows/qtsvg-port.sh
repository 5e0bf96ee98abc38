#!/usr/bin/env bash
# Turns the Qt 5.15 SVG sources into a Qt 6.4 module that builds against the Windows prefix: Qt 6
# build files for Svg and its two plugins (image format, icon engine), QStringRef replaced by
# QStringView, and the small remaining port in qtsvg-5.15-to-qt6.patch. The widget classes
# (QSvgWidget, QGraphicsSvgItem, a module of their own in Qt 6) are left out: the hub renders
# with QSvgRenderer only.
#   qtsvg-port.sh QTSVG_5.15_ORIG_TARBALL DEST_FOLDER
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tarball=$1 d=$2

rm -rf "$d" && mkdir -p "$d"
tar -xf "$tarball" -C "$d" --strip-components=1
rm -f "$d"/src/svg/qsvgwidget.* "$d"/src/svg/qgraphicssvgitem.*
sed -i 's/QStringRef/QStringView/g' "$d"/src/svg/*.cpp "$d"/src/svg/*.h "$d"/src/plugins/*/*/*.cpp "$d"/src/plugins/*/*/*.h
patch -d "$d" -p1 -s <"$here/qtsvg-5.15-to-qt6.patch"

cat > "$d/.cmake.conf" <<'EOF'
set(QT_REPO_MODULE_VERSION "6.4.2")
set(QT_REPO_MODULE_PRERELEASE_VERSION_SEGMENT "")
EOF
cat > "$d/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
include(.cmake.conf)
project(QtSvg VERSION "${QT_REPO_MODULE_VERSION}" LANGUAGES CXX C)
find_package(Qt6 ${PROJECT_VERSION} CONFIG REQUIRED COMPONENTS BuildInternals Core Gui)
qt_build_repo()
EOF
cat > "$d/src/CMakeLists.txt" <<'EOF'
add_subdirectory(svg)
add_subdirectory(plugins)
EOF
cat > "$d/src/svg/CMakeLists.txt" <<'EOF'
qt_internal_add_module(Svg
    SOURCES
        qsvgfont.cpp qsvgfont_p.h qsvggenerator.cpp qsvggenerator.h qsvggraphics.cpp qsvggraphics_p.h
        qsvghandler.cpp qsvghandler_p.h qsvgnode.cpp qsvgnode_p.h qsvgrenderer.cpp qsvgrenderer.h
        qsvgstructure.cpp qsvgstructure_p.h qsvgstyle.cpp qsvgstyle_p.h qsvgtinydocument.cpp
        qsvgtinydocument_p.h qtsvgglobal.h qtsvgglobal_p.h
    DEFINES QT_NO_USING_NAMESPACE
    LIBRARIES Qt::CorePrivate Qt::GuiPrivate
    PUBLIC_LIBRARIES Qt::Core Qt::Gui
    PRIVATE_MODULE_INTERFACE Qt::CorePrivate Qt::GuiPrivate
)
qt_internal_extend_target(Svg CONDITION QT_FEATURE_system_zlib LIBRARIES WrapZLIB::WrapZLIB)
qt_internal_extend_target(Svg CONDITION NOT QT_FEATURE_system_zlib LIBRARIES Qt::ZlibPrivate)
EOF
cat > "$d/src/plugins/CMakeLists.txt" <<'EOF'
add_subdirectory(imageformats/svg)
add_subdirectory(iconengines/svgiconengine)
EOF
cat > "$d/src/plugins/imageformats/svg/CMakeLists.txt" <<'EOF'
qt_internal_add_plugin(QSvgPlugin
    OUTPUT_NAME qsvg
    PLUGIN_TYPE imageformats
    SOURCES main.cpp qsvgiohandler.cpp qsvgiohandler.h
    LIBRARIES Qt::Core Qt::Gui Qt::Svg
)
EOF
cat > "$d/src/plugins/iconengines/svgiconengine/CMakeLists.txt" <<'EOF'
qt_internal_add_plugin(QSvgIconPlugin
    OUTPUT_NAME qsvgicon
    PLUGIN_TYPE iconengines
    SOURCES main.cpp qsvgiconengine.cpp qsvgiconengine.h
    LIBRARIES Qt::Core Qt::CorePrivate Qt::Gui Qt::GuiPrivate Qt::Svg
)
EOF
