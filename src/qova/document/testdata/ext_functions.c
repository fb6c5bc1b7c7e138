/* A tiny library of external functions that the document tests load. */

int ext_add(int a, int b)
{
    return a + b;
}

double ext_half(double x)
{
    return x / 2.0;
}

/* A symbol whose address is null: dlsym finds it and answers null without
 * any loader error, so the lookup must cope with an empty dlerror(). */
__asm__(".globl ext_null_symbol\n\t.set ext_null_symbol, 0");
