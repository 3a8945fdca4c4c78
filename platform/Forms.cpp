#include "Forms.h"

TApplication& Application()
{
    static TApplication application;
    return application;
}
