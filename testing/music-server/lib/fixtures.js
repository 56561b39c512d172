// The demo library: small, but shaped like a real one (several artists, a compilation, two discs,
// a single without an album, a hidden radio track, one disliked, one with lyrics, two audiobooks).
// Every track is a short sine tone of its own pitch, so a recording tells which track played.

export const OWNER = 'demo';

/** @typedef {{id:number,title:string,artist:string,album:string|null,album_artist:string,year:number|null,
 *   disc_no:number|null,track_no:number|null,state:string,origin:string|null,loudness_lufs:number|null,
 *   format:'flac'|'mp3',hz:number,seconds:number}} TrackFixture */

/** @type {TrackFixture[]} */
export const TRACKS = [
  track(1, 'Cold Signal', 'Aurora Lines', 'Northern Static', 2021, 1, 1, 'flac', 330, 4, -9.5),
  track(2, 'Polar Drift', 'Aurora Lines', 'Northern Static', 2021, 1, 2, 'flac', 392, 5, -14),
  track(3, 'Magnetic North', 'Aurora Lines', 'Northern Static', 2021, 1, 3, 'flac', 440, 4, -20),
  track(4, 'Lamplight', 'Aurora Lines', 'Quiet Hours', 2023, 1, 1, 'mp3', 494, 4, null),
  track(5, 'Small Rooms', 'Aurora Lines', 'Quiet Hours', 2023, 1, 2, 'mp3', 523, 5, -12),
  track(6, 'Breakwater', 'The Low Tides', 'Harbor Songs', 2019, 1, 1, 'flac', 587, 4, -11),
  track(7, 'Gull Song', 'The Low Tides', 'Harbor Songs', 2019, 2, 1, 'mp3', 659, 4, -13, { state: 'disliked' }),
  track(8, 'Morning Light', 'Mira Sol', 'Sunroom', 2024, 1, 1, 'flac', 698, 6, -10, { state: 'favorited' }),
  track(9, 'Glasshouse', 'Mira Sol', 'Sunroom', 2024, 1, 2, 'mp3', 784, 4, -15),
  track(10, 'Heatwave', 'The Low Tides', 'Summer Mix', 2022, 1, 1, 'mp3', 880, 4, -8, { album_artist: 'Various Artists' }),
  track(11, 'Paper Boats', 'Mira Sol', 'Summer Mix', 2022, 1, 2, 'flac', 988, 4, -16, { album_artist: 'Various Artists' }),
  track(12, 'Loose Thread', 'Mira Sol', null, 2025, null, null, 'mp3', 1047, 4, -14),
  track(13, 'Static Bloom', 'Aurora Lines', 'Northern Static', 2021, 1, 4, 'mp3', 1175, 4, -14, { origin: 'radio' }),
];

function track(id, title, artist, album, year, disc, no, format, hz, seconds, lufs, extra = {}) {
  return {
    id, title, artist, album, album_artist: artist, year, disc_no: disc, track_no: no,
    state: 'neutral', origin: null, loudness_lufs: lufs, format, file: id, hz, seconds, ...extra,
  };
}

export const LYRICS = {
  8: {
    synced: '[00:00.50]Morning light\n[00:02.00]across the floor\n[00:03.50]we stay a little more\n',
    plain: 'Morning light\nacross the floor\nwe stay a little more\n',
  },
};

// A single-file book (chapters are offsets into one stream) and one with a stream per chapter.
export const BOOKS = [
  {
    id: 1, title: 'The Lighthouse Keeper', authors: 'E. Marlow', narrators: 'Ada Quill',
    series_name: 'Coastal Tales', series_position: '1', asin: 'B0DEMO0001', series_asin: 'S0DEMO0001',
    description: 'A keeper, a storm and a light that must not go out.',
    progress_chapter: 1, progress_position: 1.5, format: 'mp3', hz: 220,
    chapters: [
      { idx: 0, title: 'Arrival', start_sec: 0, seconds: 4 },
      { idx: 1, title: 'The Storm', start_sec: 4, seconds: 4 },
      { idx: 2, title: null, start_sec: 8, seconds: 4 },
    ],
  },
  {
    id: 2, title: 'Harbour Nights', authors: 'E. Marlow', narrators: 'Ben Ashdown',
    series_name: 'Coastal Tales', series_position: '2', asin: 'B0DEMO0002', series_asin: 'S0DEMO0001',
    description: 'Short stories told on the quay.',
    progress_chapter: 0, progress_position: 0, format: 'mp3', hz: 247,
    chapters: [
      { idx: 0, title: 'The Ferryman', start_sec: 0, seconds: 3 },
      { idx: 1, title: 'Low Water', start_sec: 0, seconds: 3 },
    ],
  },
];

// Albums and artists get a cover each: one plain colour per name.
export const COVER_COLOURS = ['0x3a6ea5', '0xc0504d', '0x9bbb59', '0x8064a2', '0xf79646', '0x4bacc6', '0x7f7f7f'];

export const PLAYLISTS = [
  { id: 1, name: 'Discovery Weekly', track_ids: [6, 9, 11] },
  { id: 2, name: 'Evening', track_ids: [2, 8, 5] },
];

export const DISCOVERY_PICKS = [
  { track_id: 6, reason: 'Because you played Aurora Lines', listened: false },
  { track_id: 9, reason: 'New from Mira Sol', listened: true },
  { track_id: 11, reason: 'Popular this week', listened: false },
];

export const RECENT_PLAYS = [
  { track_id: 2, is_counted_play: true },
  { track_id: 8, is_counted_play: true },
  { track_id: 4, is_counted_play: false },
];

export const NOTIFICATIONS = [
  { id: 1, kind: 'request', title: 'Harbor Songs is ready', body: 'The album was added to your library.',
    created_at: '2026-01-05T10:15:30.250Z', read: false },
  { id: 2, kind: 'system', title: 'Welcome', body: 'This is the demo music server.',
    created_at: '2026-01-04T08:00:00.000Z', read: true },
];

// Catalogue items stand for an outside store; their pictures are served by the double itself.
export const CATALOG = {
  tracks: [
    { deezer_id: 9001, title: 'Tidal Glass', artist: 'The Low Tides', album: 'Undertow', state: 'have' },
    { deezer_id: 9002, title: 'Northern Static', artist: 'Aurora Lines', album: 'Northern Static', state: 'in_pool' },
    { deezer_id: 9003, title: 'Sunroom Demo', artist: 'Mira Sol', album: 'Early Tapes', state: 'none' },
  ],
  albums: [
    { deezer_id: 8001, album: 'Undertow', artist: 'The Low Tides', state: 'none' },
    { deezer_id: 8002, album: 'Early Tapes', artist: 'Mira Sol', state: 'none' },
  ],
  artists: [
    { deezer_id: 7001, name: 'The Low Tides', album_count: 3 },
    { deezer_id: 7002, name: 'Mira Sol', album_count: 2 },
    { deezer_id: 7003, name: 'Aurora Lines', album_count: 2 },
  ],
};

export const FOLLOWS = [{ deezer_id: 7001, name: 'The Low Tides' }];

export const STORE_BOOKS = [
  { asin: 'B0DEMO0003', title: 'The Drowned Bell', authors: 'E. Marlow', narrators: 'Ada Quill',
    series_name: 'Coastal Tales', series_position: '3', series_asin: 'S0DEMO0001', owned: false,
    description: 'The third of the tales.' },
  { asin: 'B0DEMO0009', title: 'A Field Guide to Fog', authors: 'R. Penhale', narrators: 'R. Penhale',
    series_name: null, series_position: null, series_asin: null, owned: false,
    description: 'Everything about fog.' },
];
