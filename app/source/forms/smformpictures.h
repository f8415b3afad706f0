#pragma once
// The pictures of the program's own forms, drawn in code: the product's
// head, the maker's mark and the small pictures of the welcome choices.

#include <QPixmap>

// A shaded head in profile over a wire grid, on white.
QPixmap SMProductPicture(int width, int height);
// The maker's mark: the product title in a rounded badge.
QPixmap SMMakerPicture(int width, int height);
// The small picture beside a welcome choice: 0 new, 1 last, 2 existing.
QPixmap SMWelcomeChoicePicture(int choice);
