/*
 * Supplies the base document's defaults: writable, with a default-constructed title that SetTitle
 * ignores.
 */
#include "smdocument.h"

SMDocument::SMDocument() = default;

SMDocument::~SMDocument() = default;

bool SMDocument::IsReadOnly()
{
    return false;
}

SMString SMDocument::GetTitle()
{
    return SMString();
}

void SMDocument::SetTitle(const SMString &) {}
