import { describe, expect, it } from 'vitest';
import { uuidV4 } from './play-events';

describe('event ids', () => {
  it.each([
    [0x00, '00000000-0000-4000-8000-000000000000'],
    [0xff, 'ffffffff-ffff-4fff-bfff-ffffffffffff'],
  ])('fills byte %i into a version 4 layout', (byte, id) => {
    expect(uuidV4((b) => b.fill(byte))).toBe(id);
  });

  it('differ between calls', () => {
    expect(uuidV4()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(uuidV4()).not.toBe(uuidV4());
  });
});
