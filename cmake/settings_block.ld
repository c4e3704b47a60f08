/* Puts KARVEN's settings block at file offset 28579: padded from wherever the
   section starts, in the first, read-only segment, whose file offsets equal
   its addresses from __executable_start. */
SECTIONS
{
  .karven_settings :
  {
    karven_settings_pad_start = ABSOLUTE(.);
    . += 28579 - (karven_settings_pad_start - __executable_start);
    karven_settings_start = ABSOLUTE(.);
    KEEP(*(.karven_settings))
    karven_settings_end = ABSOLUTE(.);
  }
}
INSERT AFTER .interp;

ASSERT(karven_settings_start - __executable_start == 28579, "settings block is not at offset 28579")
ASSERT(karven_settings_end - karven_settings_start == 608, "settings block is not 608 bytes long")
