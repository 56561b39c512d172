// The worker side of tracks-reply.ts: one reader, answers tagged with the request's id.
import { createTracksReader } from './tracks-reply';

const read = createTracksReader(fetch);
onmessage = async (e: MessageEvent<{ id: number; req: Parameters<typeof read>[0] }>) => {
  postMessage({ id: e.data.id, answer: await read(e.data.req) });
};
