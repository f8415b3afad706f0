#pragma once
// What the export's windows share: dialog units scaled by the window's
// font, the exporter's logo and icon (drawn here, so the module needs no
// data files), and the texts of model names.

#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <string>

class QFont;
class QWidget;

// Dialog units of a font: a quarter of its average character width across,
// an eighth of its height down.
class CDialogUnits
{
  public:
    explicit CDialogUnits(const QFont &font);
    int X(int units) const { return (units * FBaseX + 2) / 4; }
    int Y(int units) const { return (units * FBaseY + 4) / 8; }
    QRect Rect(int left, int top, int width, int height) const
    {
        return QRect(X(left), Y(top), X(width), Y(height));
    }

  private:
    int FBaseX;
    int FBaseY;
};

// The exporter's logo at the given size and its small window icon.
QPixmap ZentraLogo(int width, int height);
QIcon ZentraIcon();

// Model names and paths are bytes: UTF-8 when they are valid UTF-8, else Latin-1.
QString ZentraText(const std::string &bytes);
