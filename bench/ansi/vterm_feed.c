/* Feeds a file to libvterm's parser and screen, 80 x 25, in reads of the
   size the ANSI test uses: the yardstick of bench/ansi/ansi_bench.py. */
#include <stdio.h>
#include <vterm.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: vterm_feed FILE\n");
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 2;
    }
    VTerm* terminal = vterm_new(25, 80);
    vterm_set_utf8(terminal, 0);
    VTermScreen* screen = vterm_obtain_screen(terminal);
    vterm_screen_reset(screen, 1);
    static char chunk[128 * 1024];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) vterm_input_write(terminal, chunk, got);
    vterm_free(terminal);
    fclose(file);
    return 0;
}
