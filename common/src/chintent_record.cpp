#include "chintent.h"

// No object can be stored until the database write path exists: every request fails.
int CHIntent::save(int /*ownerId*/, const QString& /*ownerClass*/)
{
    return 0;
}

int CHIntent::update(bool /*write*/)
{
    return 0;
}

bool CHIntent::remove()
{
    return false;
}
