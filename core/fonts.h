#pragma once
#include <QFont>
#include <QString>

// A face the windows were designed with, at a size in pixels. The designs name Windows faces,
// rarely installed here, and their places and sizes assume those faces' widths; a face that is
// missing is replaced by one with the same metrics ("MS Sans Serif" by Arial's, Arial by
// Liberation Sans, Arial Narrow by Liberation Sans Narrow), never by the system's default
// sans face, which is wider and cuts captions off.
QFont designedFont(const QString& family, int pixelSize);
