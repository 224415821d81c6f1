/* The simulated MPU's signals as the variables of a small Cortex-M firmware. demo.ld puts each
 * where trelvik-mpu-sim serves it, so that the picker offers them by name. */
#include <stdint.h>

#define SIGNAL(name) __attribute__((section(".signals." #name)))

volatile int16_t sine SIGNAL(sine);
volatile int16_t triangle SIGNAL(triangle);
volatile int16_t square SIGNAL(square);
volatile uint16_t counter SIGNAL(counter);
volatile int16_t noise SIGNAL(noise);
volatile int16_t magic SIGNAL(magic);
volatile int16_t minus_one SIGNAL(minus_one);
volatile int16_t most_negative SIGNAL(most_negative);
/* Wider and narrower than a 16-bit word: read through the words that hold them. */
volatile float volts SIGNAL(volts); /* a sine of 2.5 V: no libm here, the simulator computes it */
volatile uint32_t ticks SIGNAL(ticks);
enum __attribute__((packed)) mode { MODE_IDLE, MODE_RUN, MODE_FAULT };
volatile enum mode mode SIGNAL(mode);
volatile int8_t level SIGNAL(level); /* the odd byte of mode's word */
struct status {
  uint16_t ready : 1;
  uint16_t gear : 3;
  uint16_t : 11;
  uint16_t alarm : 1;
};
volatile struct status status SIGNAL(status);

/* More of what firmware keeps, elsewhere in RAM: the simulator gives these made-up values. */
struct motor {
  int16_t speed;
  int16_t current;
  uint32_t position;
} motor;
int16_t adc_buf[8];

static uint32_t k;

void Reset_Handler(void) {
  for (;;) {
    ++k;
    counter = (uint16_t)k;
    square = (k % 100u) < 50u ? 5000 : -5000;
    const int32_t p = (int32_t)(k % 400u);
    triangle = (int16_t)(p < 200 ? -8000 + 80 * p : 8000 - 80 * (p - 200));
    magic = 0x1234;
    minus_one = -1;
    most_negative = -32768;
    ticks = 65000u + k;
    mode = (enum mode)((k / 100u) % 3u);
    level = (int8_t)k;
    status.ready = (k / 10u) % 2u;
    status.gear = (k / 50u) % 8u;
    status.alarm = (k / 100u) % 2u;
    motor.position += (uint32_t)motor.speed;
    adc_buf[k % 8u] = noise;
  }
}

/* The initial stack pointer and the reset vector. */
extern uint32_t __stack_top;
__attribute__((section(".vectors"), used)) const void* const vectors[2] = {&__stack_top, Reset_Handler};
