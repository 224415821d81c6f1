/* A Cortex-M memory map: flash at 0x08000000, RAM at 0x20000000. The signals come first in RAM,
 * each at the address at which trelvik-mpu-sim serves it. */
MEMORY {
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 16K
}
ENTRY(Reset_Handler)
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
  .signals (NOLOAD) : {
    . = 0x00; KEEP(*(.signals.sine))
    . = 0x04; KEEP(*(.signals.triangle))
    . = 0x08; KEEP(*(.signals.square))
    . = 0x0C; KEEP(*(.signals.counter))
    . = 0x10; KEEP(*(.signals.noise))
    . = 0x14; KEEP(*(.signals.magic))
    . = 0x18; KEEP(*(.signals.minus_one))
    . = 0x1C; KEEP(*(.signals.most_negative))
    . = 0x20; KEEP(*(.signals.volts))
    . = 0x24; KEEP(*(.signals.ticks))
    . = 0x28; KEEP(*(.signals.mode))
    . = 0x29; KEEP(*(.signals.level))
    . = 0x2C; KEEP(*(.signals.status))
    . = 0x30;
  } > RAM
  .data : { *(.data*) } > RAM AT > FLASH
  .bss (NOLOAD) : { *(.bss*) *(COMMON) } > RAM
  __stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
ASSERT(ADDR(.signals) == 0x20000000, "the signals must start where the simulator serves them")
